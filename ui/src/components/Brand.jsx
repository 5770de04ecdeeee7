import { PRODUCT_NAME } from '../config.js';

// The brand in a screen's header: the icon in a 40-pixel tile, the product name and a line
// under it. Placed into the caller's flex row.
export default function Brand({ icon, tileClassName, textClassName, subtitle, subtitleClassName }) {
  return (
    <>
      <div className={`flex h-10 w-10 items-center justify-center rounded-xl ${tileClassName}`}>{icon}</div>
      <div className={textClassName}>
        <p className="text-base font-semibold text-white">{PRODUCT_NAME}</p>
        <p className={subtitleClassName}>{subtitle}</p>
      </div>
    </>
  );
}
