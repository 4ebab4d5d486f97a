import { Icon } from '../shell/Icon';
import { flagImage } from '.';

/** A region's flag, or the globe when it has none. Decoration: the language name says it all. */
export function Flag({ region }: { region: string | null | undefined }) {
  const src = flagImage(region);
  return src ? <img class="flag" src={src} alt="" /> : <Icon name="globe" className="flag-none" />;
}
