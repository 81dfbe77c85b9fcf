/** Where the service is; src/core/product/product.h explains each. */
export interface ServiceAddresses {
  readonly primaryOrigin: string;
  readonly backupOrigin: string;
  readonly siteOrigin: string;
  readonly storageOrigin: string;
  readonly webDomain: string;
  readonly relayDomain: string;
  readonly developmentHost: string;
  readonly supportUrl: string;
}

/** The API hosts of the providers whose models the relay pages know; see product.h. */
export interface ProviderHosts {
  readonly zhipu: string;
  readonly moonshot: string;
  readonly minimax: string;
  readonly minimaxInternational: string;
  readonly dashscope: string;
  readonly dashscopeInternational: string;
  readonly dashscopeCodingPlan: string;
  readonly modelStudioDomain: string;
  readonly tokenHub: string;
  readonly lkeap: string;
  readonly ark: string;
  readonly qianfan: string;
  readonly spark: string;
}

/** The skill catalogue, an outside service; see product.h. */
export interface SkillHubAddresses {
  readonly apiOrigin: string;
  readonly siteUrl: string;
  readonly redirectHosts: readonly string[];
  readonly trustedIssuer: string;
}

/** WorkBuddy, another coding assistant; see product.h. */
export interface WorkBuddyAddresses {
  readonly downloadUrl: string;
  readonly credentialPath: string;
}

/** The product settings of `config/`, as the running executable has them. */
export interface Product {
  readonly name: string;
  readonly version: string;
  readonly identifier: string;
  readonly development: boolean;
  readonly service: ServiceAddresses;
  readonly deepseekOrigin: string;
  readonly providerHosts: ProviderHosts;
  readonly skillHub: SkillHubAddresses;
  readonly workBuddy: WorkBuddyAddresses;
}
