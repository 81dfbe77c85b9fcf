/** The product settings of `config/`, as the running executable has them. */
export interface Product {
  readonly name: string;
  readonly version: string;
  readonly identifier: string;
  readonly development: boolean;
}
