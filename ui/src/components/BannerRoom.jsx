// The last element of a screen's scrolling area: as tall as the update banner covers at the
// window's bottom (App sets --update-banner-room), so every element can be scrolled above it.
export default function BannerRoom() {
  return <div aria-hidden="true" className="banner-room" />;
}
