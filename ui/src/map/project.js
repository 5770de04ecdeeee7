// Spherical Mercator onto a 1000-unit-wide plane: x from 180° W to 180° E,
// y growing southward with the equator at 500.
const MAX_LATITUDE = 85;

export function project(longitude, latitude) {
  const clamped = Math.max(-MAX_LATITUDE, Math.min(MAX_LATITUDE, latitude));
  const phi = (clamped * Math.PI) / 180;
  const x = ((longitude + 180) / 360) * 1000;
  const y = 500 - (1000 * Math.log(Math.tan(Math.PI / 4 + phi / 2))) / (2 * Math.PI);
  return [x, y];
}
