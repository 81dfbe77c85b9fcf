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

/** The product settings of `config/`, as the running executable has them. */
export interface Product {
  readonly name: string;
  readonly version: string;
  readonly identifier: string;
  readonly development: boolean;
  readonly service: ServiceAddresses;
}
