import { flagImage } from '../flags';
import { Icon } from '../shell/Icon';
import { regionFor } from './catalog';

/** A language's flag (the globe without one). Decoration only: the name beside it says it all. */
export function Flag({ code, region }: { code: string; region?: string | null }) {
  const src = flagImage(region === undefined ? regionFor(code) : region);
  return src ? <img class="flag" src={src} alt="" aria-hidden="true" draggable={false} /> : <Icon name="globe" className="flag flag-none" />;
}
