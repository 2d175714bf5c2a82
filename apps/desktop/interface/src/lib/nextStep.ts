// The product's next step: what the window suggests doing now for a product.
export interface NextStep {
  kind: string;
  title: string;
  [key: string]: unknown;
}
