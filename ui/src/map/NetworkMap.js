import { failureText } from '../bridge/errorText.js';
import { GEOLOCATION_HOST } from '../config.js';
import { fetchLocation } from './location.js';
import { project } from './project.js';
import { worldShapes } from './worldShapes.js';
import './networkMap.css';

const SVG_NS = 'http://www.w3.org/2000/svg';
const LOOKUP_TIMEOUT = 10000;
const LOOKUP_AFTER_STATE_CHANGE = 1800;
const PERIODIC_LOOKUP = 300000;
const LOOKUP_WHEN_VISIBLE_AFTER = 60000;
const COPY_OFFSETS = [-1000, 0, 1000];

const STATUS_LINES = {
  connected: 'Estás protegido.',
  disconnected: 'No estás protegido.',
  connecting: 'Protegiendo tu conexión…',
  disconnecting: 'Desconectando…',
};

const NO_COORDINATES = 'La IP está disponible, pero no sus coordenadas.';
const LOOKUP_FAILED = 'No se pudo consultar la IP. Comprueba tu conexión.';

const isTransitional = (state) => state === 'connecting' || state === 'disconnecting';

function svgElement(name, attributes = {}) {
  const element = document.createElementNS(SVG_NS, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
  return element;
}

function htmlElement(name, className) {
  const element = document.createElement(name);
  element.className = className;
  return element;
}

// The world map with the device's public location. Owns everything inside its
// host element and talks to the geolocation service by itself.
export class NetworkMap {
  constructor(host, state = 'unknown') {
    this.svg = svgElement('svg', {
      class: 'network-map-geography',
      'aria-hidden': 'true',
      preserveAspectRatio: 'xMidYMid slice',
    });
    this.marker = svgElement('g', { class: 'network-map-marker' });
    this.status = htmlElement('h2', 'network-map-status');
    this.badge = htmlElement('p', 'network-map-location');
    this.badge.setAttribute('aria-live', 'polite');
    this.notice = htmlElement('p', 'network-map-notice');
    this.notice.setAttribute('aria-live', 'polite');
    this.retry = htmlElement('button', 'network-map-retry');
    this.retry.type = 'button';
    this.retry.textContent = 'Reintentar ubicación';
    this.countryPaths = [];
    this.location = null;
    this.state = state;
    this.controller = null;
    this.timer = undefined;
    this.poll = undefined;
    this.observer = null;
    this.generation = 0;
    this.disposed = false;
    this.lastAttempt = 0;
    this.lookupTimeout = undefined;
    this.onOnline = () => this.lookup();
    this.onVisible = () => {
      if (document.visibilityState === 'visible' && Date.now() - this.lastAttempt > LOOKUP_WHEN_VISIBLE_AFTER) {
        this.lookup();
      }
    };
    this.host = host;

    host.classList.add('network-map');
    host.setAttribute('aria-label', 'Mapa de tu ubicación pública aproximada');

    const heading = htmlElement('div', 'network-map-heading');
    const lock = svgElement('svg', {
      viewBox: '0 0 24 24',
      fill: 'none',
      stroke: 'currentColor',
      'stroke-width': '1.7',
      class: 'network-map-lock',
      'aria-hidden': 'true',
    });
    lock.append(
      svgElement('path', { d: 'M12 3 20 6v6c0 5-8 9-8 9s-8-4-8-9V6Z' }),
      svgElement('path', { d: 'm8 12 3 3 5-6', class: 'network-map-check' }),
    );
    heading.append(lock, this.status, this.badge);

    for (const offset of COPY_OFFSETS) {
      const copy = svgElement('g', { transform: `translate(${offset} 0)` });
      for (const { code, path } of worldShapes) {
        const outline = svgElement('path', {
          d: path,
          class: 'network-map-country',
          'vector-effect': 'non-scaling-stroke',
        });
        copy.append(outline);
        this.countryPaths.push({ code, element: outline });
      }
      this.svg.append(copy);
    }

    this.marker.append(
      svgElement('circle', { r: '1', class: 'network-map-halo' }),
      svgElement('circle', { r: '.18', class: 'network-map-dot' }),
    );
    this.marker.style.display = 'none';
    this.svg.append(this.marker);

    this.retry.hidden = true;
    this.retry.addEventListener('click', () => this.lookup());

    const footer = htmlElement('div', 'network-map-footer');
    const hint = htmlElement('p', 'network-map-hint');
    hint.textContent = 'Ubicación aproximada por IP';
    hint.title =
      `La ubicación se consulta desde este dispositivo a ${GEOLOCATION_HOST}. ` +
      'No es tu dirección exacta ni usa GPS. Cartografía: Natural Earth (dominio público).';
    footer.append(this.notice, this.retry, hint);

    host.replaceChildren(this.svg, heading, footer);

    this.updateStatus();
    if (typeof ResizeObserver === 'function') {
      this.observer = new ResizeObserver(() => this.draw());
      this.observer.observe(host);
    }
    window.addEventListener('online', this.onOnline);
    document.addEventListener('visibilitychange', this.onVisible);
    this.poll = setInterval(() => {
      if (document.visibilityState === 'visible' && Date.now() - this.lastAttempt >= PERIODIC_LOOKUP) {
        this.lookup();
      }
    }, PERIODIC_LOOKUP);

    if (isTransitional(this.state)) this.clearLocation('Comprobando conexión…');
    else this.lookup();
  }

  updateStatus() {
    this.host.setAttribute('data-state', this.state);
    this.status.textContent = STATUS_LINES[this.state] ?? 'Tu ubicación pública.';
  }

  clearLocation(text) {
    this.location = null;
    this.badge.textContent = text;
    this.notice.textContent = '';
    this.retry.hidden = true;
    this.draw();
  }

  setState(state) {
    if (state === this.state) return;
    this.state = state;
    this.updateStatus();
    this.controller?.abort();
    this.controller = null;
    this.generation += 1;
    clearTimeout(this.timer);
    this.timer = undefined;
    this.clearLocation(state === 'connecting' ? 'Comprobando conexión…' : 'Actualizando IP pública…');
    const busy = isTransitional(state);
    this.retry.disabled = busy;
    if (!busy) this.timer = setTimeout(() => this.lookup(), LOOKUP_AFTER_STATE_CHANGE);
  }

  async lookup() {
    if (this.disposed || isTransitional(this.state)) return;
    this.controller?.abort();
    this.generation += 1;
    const generation = this.generation;
    const controller = new AbortController();
    this.controller = controller;
    this.lastAttempt = Date.now();
    this.retry.disabled = true;
    this.clearLocation('Detectando tu ubicación…');
    clearTimeout(this.lookupTimeout);
    const timeout = setTimeout(() => controller.abort(), LOOKUP_TIMEOUT);
    this.lookupTimeout = timeout;
    const current = () => !this.disposed && generation === this.generation;
    try {
      const location = await fetchLocation(controller.signal);
      if (!current()) return;
      this.location = location;
      this.badge.textContent = `${location.country} · ${location.ip}`;
      this.notice.textContent = location.latitude === null ? NO_COORDINATES : '';
      this.draw();
    } catch (error) {
      if (!current()) return;
      this.clearLocation('Ubicación no disponible');
      const message = failureText(error);
      if (controller.signal.aborted) this.notice.textContent = 'La consulta ha tardado demasiado.';
      else if (message.includes('ocupado')) this.notice.textContent = message;
      else this.notice.textContent = LOOKUP_FAILED;
      this.retry.hidden = false;
    } finally {
      clearTimeout(timeout);
      if (current()) this.retry.disabled = false;
      if (this.controller === controller) this.controller = null;
    }
  }

  draw() {
    const width = this.host.clientWidth;
    const height = this.host.clientHeight;
    const aspect = Math.max(0.4, width / Math.max(1, height));
    const location = this.location;
    const point = location && location.latitude !== null ? project(location.longitude, location.latitude) : null;
    const viewWidth = point ? (aspect > 1.5 ? 125 : 85) : 1000;
    const viewHeight = viewWidth / aspect;
    const [cx, cy] = point ?? [500, 430];
    this.svg.setAttribute('viewBox', `${cx - viewWidth / 2} ${cy - 0.52 * viewHeight} ${viewWidth} ${viewHeight}`);

    const highlighted = location?.countryCode || null;
    for (const { code, element } of this.countryPaths) {
      element.classList.toggle('is-location', highlighted !== null && code === highlighted);
    }

    if (point) {
      this.marker.style.display = 'block';
      this.marker.setAttribute('transform', `translate(${point[0]} ${point[1]}) scale(${0.115 * viewWidth})`);
    } else {
      this.marker.style.display = 'none';
    }
  }

  destroy() {
    this.disposed = true;
    this.generation += 1;
    this.controller?.abort();
    this.controller = null;
    clearTimeout(this.lookupTimeout);
    clearTimeout(this.timer);
    clearInterval(this.poll);
    this.observer?.disconnect();
    window.removeEventListener('online', this.onOnline);
    document.removeEventListener('visibilitychange', this.onVisible);
    this.host.replaceChildren();
  }
}
