import { PRODUCT_NAME } from '../version';

/** The brand mark followed by the product name, its tail in the accent colour. */
export function Wordmark() {
  return (
    <>
      <img className="brand-mark" src="/mark.png" alt="" />
      <span className="wordmark-head">{PRODUCT_NAME.slice(0, 4)}</span>
      <span className="wordmark-tail">{PRODUCT_NAME.slice(4)}</span>
    </>
  );
}
