// The decorative layers behind a screen's content; the sign-in screen has no vignette.
export default function BackgroundLayers({ vignette = true }) {
  return (
    <>
      {vignette ? <div className="vignette" /> : null}
      <div className="ambient ambient-one" />
      <div className="ambient ambient-two" />
    </>
  );
}
