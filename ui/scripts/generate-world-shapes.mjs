// Builds src/map/worldShapes.js from Natural Earth's 1:110m country outlines
// as the world-atlas package ships them. The outlines are projected here, once,
// so the page never projects geography at run time.
//
//   node scripts/generate-world-shapes.mjs          writes the module
//   renderWorldShapes()                              returns its text (tests)
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { feature } from 'topojson-client';
import { project } from '../src/map/project.js';

const require = createRequire(import.meta.url);
export const OUTPUT_PATH = fileURLToPath(new URL('../src/map/worldShapes.js', import.meta.url));

// Code, Spanish name and the source's own name, in the source's order.
// The source name is checked so that a changed data set cannot shift rows.
export const ROWS = [
  ["FJ", "Fiyi", "Fiji"],
  ["TZ", "Tanzania", "Tanzania"],
  ["EH", "Sahara Occidental", "W. Sahara"],
  ["CA", "Canadá", "Canada"],
  ["US", "Estados Unidos", "United States of America"],
  ["KZ", "Kazajistán", "Kazakhstan"],
  ["UZ", "Uzbekistán", "Uzbekistan"],
  ["PG", "Papúa Nueva Guinea", "Papua New Guinea"],
  ["ID", "Indonesia", "Indonesia"],
  ["AR", "Argentina", "Argentina"],
  ["CL", "Chile", "Chile"],
  ["CD", "República Democrática del Congo", "Dem. Rep. Congo"],
  ["SO", "Somalia", "Somalia"],
  ["KE", "Kenia", "Kenya"],
  ["SD", "Sudán", "Sudan"],
  ["TD", "Chad", "Chad"],
  ["HT", "Haití", "Haiti"],
  ["DO", "República Dominicana", "Dominican Rep."],
  ["RU", "Rusia", "Russia"],
  ["BS", "Bahamas", "Bahamas"],
  ["FK", "Islas Malvinas", "Falkland Is."],
  ["NO", "Noruega", "Norway"],
  ["GL", "Groenlandia", "Greenland"],
  ["TF", "Tierras Australes y Antárticas Francesas", "Fr. S. Antarctic Lands"],
  ["TL", "Timor Oriental", "Timor-Leste"],
  ["ZA", "Sudáfrica", "South Africa"],
  ["LS", "Lesoto", "Lesotho"],
  ["MX", "México", "Mexico"],
  ["UY", "Uruguay", "Uruguay"],
  ["BR", "Brasil", "Brazil"],
  ["BO", "Bolivia", "Bolivia"],
  ["PE", "Perú", "Peru"],
  ["CO", "Colombia", "Colombia"],
  ["PA", "Panamá", "Panama"],
  ["CR", "Costa Rica", "Costa Rica"],
  ["NI", "Nicaragua", "Nicaragua"],
  ["HN", "Honduras", "Honduras"],
  ["SV", "El Salvador", "El Salvador"],
  ["GT", "Guatemala", "Guatemala"],
  ["BZ", "Belice", "Belize"],
  ["VE", "Venezuela", "Venezuela"],
  ["GY", "Guyana", "Guyana"],
  ["SR", "Surinam", "Suriname"],
  ["FR", "Francia", "France"],
  ["EC", "Ecuador", "Ecuador"],
  ["PR", "Puerto Rico", "Puerto Rico"],
  ["JM", "Jamaica", "Jamaica"],
  ["CU", "Cuba", "Cuba"],
  ["ZW", "Zimbabue", "Zimbabwe"],
  ["BW", "Botsuana", "Botswana"],
  ["NA", "Namibia", "Namibia"],
  ["SN", "Senegal", "Senegal"],
  ["ML", "Malí", "Mali"],
  ["MR", "Mauritania", "Mauritania"],
  ["BJ", "Benín", "Benin"],
  ["NE", "Níger", "Niger"],
  ["NG", "Nigeria", "Nigeria"],
  ["CM", "Camerún", "Cameroon"],
  ["TG", "Togo", "Togo"],
  ["GH", "Ghana", "Ghana"],
  ["CI", "Costa de Marfil", "Côte d'Ivoire"],
  ["GN", "Guinea", "Guinea"],
  ["GW", "Guinea-Bisáu", "Guinea-Bissau"],
  ["LR", "Liberia", "Liberia"],
  ["SL", "Sierra Leona", "Sierra Leone"],
  ["BF", "Burkina Faso", "Burkina Faso"],
  ["CF", "República Centroafricana", "Central African Rep."],
  ["CG", "República del Congo", "Congo"],
  ["GA", "Gabón", "Gabon"],
  ["GQ", "Guinea Ecuatorial", "Eq. Guinea"],
  ["ZM", "Zambia", "Zambia"],
  ["MW", "Malaui", "Malawi"],
  ["MZ", "Mozambique", "Mozambique"],
  ["SZ", "Suazilandia", "eSwatini"],
  ["AO", "Angola", "Angola"],
  ["BI", "Burundi", "Burundi"],
  ["IL", "Israel", "Israel"],
  ["LB", "Líbano", "Lebanon"],
  ["MG", "Madagascar", "Madagascar"],
  ["PS", "Palestina", "Palestine"],
  ["GM", "Gambia", "Gambia"],
  ["TN", "Túnez", "Tunisia"],
  ["DZ", "Argelia", "Algeria"],
  ["JO", "Jordania", "Jordan"],
  ["AE", "Emiratos Árabes Unidos", "United Arab Emirates"],
  ["QA", "Catar", "Qatar"],
  ["KW", "Kuwait", "Kuwait"],
  ["IQ", "Irak", "Iraq"],
  ["OM", "Omán", "Oman"],
  ["VU", "Vanuatu", "Vanuatu"],
  ["KH", "Camboya", "Cambodia"],
  ["TH", "Tailandia", "Thailand"],
  ["LA", "Laos", "Laos"],
  ["MM", "Birmania", "Myanmar"],
  ["VN", "Vietnam", "Vietnam"],
  ["KP", "Corea del Norte", "North Korea"],
  ["KR", "Corea del Sur", "South Korea"],
  ["MN", "Mongolia", "Mongolia"],
  ["IN", "India", "India"],
  ["BD", "Bangladés", "Bangladesh"],
  ["BT", "Bután", "Bhutan"],
  ["NP", "Nepal", "Nepal"],
  ["PK", "Pakistán", "Pakistan"],
  ["AF", "Afganistán", "Afghanistan"],
  ["TJ", "Tayikistán", "Tajikistan"],
  ["KG", "Kirguistán", "Kyrgyzstan"],
  ["TM", "Turkmenistán", "Turkmenistan"],
  ["IR", "Irán", "Iran"],
  ["SY", "Siria", "Syria"],
  ["AM", "Armenia", "Armenia"],
  ["SE", "Suecia", "Sweden"],
  ["BY", "Bielorrusia", "Belarus"],
  ["UA", "Ucrania", "Ukraine"],
  ["PL", "Polonia", "Poland"],
  ["AT", "Austria", "Austria"],
  ["HU", "Hungría", "Hungary"],
  ["MD", "Moldavia", "Moldova"],
  ["RO", "Rumania", "Romania"],
  ["LT", "Lituania", "Lithuania"],
  ["LV", "Letonia", "Latvia"],
  ["EE", "Estonia", "Estonia"],
  ["DE", "Alemania", "Germany"],
  ["BG", "Bulgaria", "Bulgaria"],
  ["GR", "Grecia", "Greece"],
  ["TR", "Turquía", "Turkey"],
  ["AL", "Albania", "Albania"],
  ["HR", "Croacia", "Croatia"],
  ["CH", "Suiza", "Switzerland"],
  ["LU", "Luxemburgo", "Luxembourg"],
  ["BE", "Bélgica", "Belgium"],
  ["NL", "Países Bajos", "Netherlands"],
  ["PT", "Portugal", "Portugal"],
  ["ES", "España", "Spain"],
  ["IE", "Irlanda", "Ireland"],
  ["NC", "Nueva Caledonia", "New Caledonia"],
  ["SB", "Islas Salomón", "Solomon Is."],
  ["NZ", "Nueva Zelanda", "New Zealand"],
  ["AU", "Australia", "Australia"],
  ["LK", "Sri Lanka", "Sri Lanka"],
  ["CN", "China", "China"],
  ["TW", "República de China", "Taiwan"],
  ["IT", "Italia", "Italy"],
  ["DK", "Dinamarca", "Denmark"],
  ["GB", "Reino Unido", "United Kingdom"],
  ["IS", "Islandia", "Iceland"],
  ["AZ", "Azerbaiyán", "Azerbaijan"],
  ["GE", "Georgia", "Georgia"],
  ["PH", "Filipinas", "Philippines"],
  ["MY", "Malasia", "Malaysia"],
  ["BN", "Brunéi", "Brunei"],
  ["SI", "Eslovenia", "Slovenia"],
  ["FI", "Finlandia", "Finland"],
  ["SK", "Eslovaquia", "Slovakia"],
  ["CZ", "República Checa", "Czechia"],
  ["ER", "Eritrea", "Eritrea"],
  ["JP", "Japón", "Japan"],
  ["PY", "Paraguay", "Paraguay"],
  ["YE", "Yemen", "Yemen"],
  ["SA", "Arabia Saudita", "Saudi Arabia"],
  ["-99", "República Turca del Norte de Chipre", "N. Cyprus"],
  ["CY", "Chipre", "Cyprus"],
  ["MA", "Marruecos", "Morocco"],
  ["EG", "Egipto", "Egypt"],
  ["LY", "Libia", "Libya"],
  ["ET", "Etiopía", "Ethiopia"],
  ["DJ", "Yibuti", "Djibouti"],
  ["-99", "Somalilandia", "Somaliland"],
  ["UG", "Uganda", "Uganda"],
  ["RW", "Ruanda", "Rwanda"],
  ["BA", "Bosnia y Herzegovina", "Bosnia and Herz."],
  ["MK", "Macedonia del Norte", "Macedonia"],
  ["RS", "Serbia", "Serbia"],
  ["ME", "Montenegro", "Montenegro"],
  ["XK", "Kosovo", "Kosovo"],
  ["TT", "Trinidad y Tobago", "Trinidad and Tobago"],
  ["SS", "Sudán del Sur", "S. Sudan"],
];

const SKIPPED = 'Antarctica';

function formatNumber(value) {
  const rounded = Math.round(value * 100) / 100;
  const text = String(rounded === 0 ? 0 : rounded);
  if (!/^\d+(\.\d{1,2})?$/.test(text)) throw new Error(`coordinate ${value} cannot be written as ${text}`);
  return text;
}

// Positive in screen space (y down) means clockwise as drawn.
function signedArea(points) {
  let sum = 0;
  for (let i = 0; i < points.length; i++) {
    const [x1, y1] = points[i];
    const [x2, y2] = points[(i + 1) % points.length];
    sum += x1 * y2 - x2 * y1;
  }
  return sum / 2;
}

// The source stitches a few rings across 180° (Fiji, eastern Russia). Drawn flat,
// such a ring would streak across the whole map, so it is cut back into one
// ring per side, each closed along the edge.
function cutAtAntimeridian(vertices) {
  const count = vertices.length;
  const crossings = [];
  for (let i = 0; i < count; i++) {
    if (Math.abs(vertices[i][0] - vertices[(i + 1) % count][0]) > 180) crossings.push(i);
  }
  if (crossings.length === 0) return [vertices];
  if (crossings.length !== 2) throw new Error(`ring crosses 180° ${crossings.length} times`);
  const onEdge = ([lon]) => Math.abs(lon) === 180;
  const side = ([lon]) => (lon > 0 ? 180 : -180);
  // Where the segment after vertex i meets the edge; the source often has a
  // vertex right on it, which then serves as that side's edge point.
  const crossing = (i) => {
    const a = vertices[i];
    const b = vertices[(i + 1) % count];
    let lat;
    if (onEdge(a)) lat = a[1];
    else if (onEdge(b)) lat = b[1];
    else {
      const unwrapped = b[0] + (a[0] > 0 ? 360 : -360);
      lat = a[1] + ((side(a) - a[0]) / (unwrapped - a[0])) * (b[1] - a[1]);
    }
    return {
      closing: onEdge(a) ? [] : [[side(a), lat]],
      opening: onEdge(b) ? [] : [[side(b), lat]],
    };
  };
  const [first, second] = crossings.map(crossing);
  const middle = vertices.slice(crossings[0] + 1, crossings[1] + 1);
  const rest = [...vertices.slice(crossings[1] + 1), ...vertices.slice(0, crossings[0] + 1)];
  return [
    [...first.opening, ...middle, ...second.closing],
    [...second.opening, ...rest, ...first.closing],
  ];
}

function ringPaths(ring, isHole) {
  // GeoJSON rings repeat their first vertex at the end; the path closes with Z instead.
  return cutAtAntimeridian(ring.slice(0, -1)).map((part) => ringPath(part, isHole));
}

function ringPath(vertices, isHole) {
  let points = vertices.map(([lon, lat]) => project(lon, lat));
  const area = signedArea(points);
  if ((!isHole && area < 0) || (isHole && area > 0)) {
    points = [points[0], ...points.slice(1).reverse()];
  }
  return points
    .map(([x, y], i) => `${i === 0 ? 'M' : 'L'}${formatNumber(x)},${formatNumber(y)}`)
    .join('') + 'Z';
}

function polygonPath(rings) {
  return rings.flatMap((ring, i) => ringPaths(ring, i > 0)).join('');
}

function geometryPath(geometry) {
  if (geometry.type === 'Polygon') return polygonPath(geometry.coordinates);
  if (geometry.type === 'MultiPolygon') return geometry.coordinates.map(polygonPath).join('');
  throw new Error(`unexpected geometry type ${geometry.type}`);
}

export function buildWorldShapes() {
  const topology = JSON.parse(readFileSync(require.resolve('world-atlas/countries-110m.json'), 'utf8'));
  const features = feature(topology, topology.objects.countries).features.filter(
    (f) => f.properties.name !== SKIPPED,
  );
  if (features.length !== ROWS.length) {
    throw new Error(`expected ${ROWS.length} areas, the source has ${features.length}`);
  }
  return features.map((f, i) => {
    const [code, name, sourceName] = ROWS[i];
    if (f.properties.name !== sourceName) {
      throw new Error(`row ${i + 1}: expected ${sourceName}, the source has ${f.properties.name}`);
    }
    return { code, name, path: geometryPath(f.geometry) };
  });
}

export function renderWorldShapes() {
  const rows = buildWorldShapes()
    .map((r) => `  { code: ${JSON.stringify(r.code)}, name: ${JSON.stringify(r.name)}, path: ${JSON.stringify(r.path)} },`)
    .join('\n');
  return (
    '// Generated by scripts/generate-world-shapes.mjs from Natural Earth 1:110m\n' +
    '// country outlines (public domain), projected to map space. Do not edit.\n' +
    `export const worldShapes = [\n${rows}\n];\n`
  );
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  writeFileSync(OUTPUT_PATH, renderWorldShapes());
  console.log(`wrote ${OUTPUT_PATH}`);
}
