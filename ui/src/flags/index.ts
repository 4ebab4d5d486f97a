import files from 'virtual:flag-files';

/**
 * The image of a region's flag, or null (the caller shows the globe). US has no image of its own:
 * the Minor Outlying Islands fly the same flag.
 */
export function flagImage(region: string | null | undefined): string | null {
  if (!region) return null;
  const code = region.toUpperCase();
  return files[code === 'US' ? 'UM' : code] ?? null;
}
