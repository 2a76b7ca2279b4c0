// How the video fits its area, and how tall the area is in the two-column layout.

export const TWO_COLUMN_MIN_WIDTH = 1200;
export const MIN_AREA_HEIGHT = 160;

export function fitVideo(areaWidth: number, areaHeight: number, ratio: number): { width: number; height: number } {
  const width = Math.floor(Math.min(areaWidth, areaHeight * ratio));
  return { width, height: Math.floor(width / ratio) };
}

/** The area's height beside the clip list: as tall as the video wants, within what the column leaves free. */
export function areaHeight(areaWidth: number, ratio: number, columnFree: number): number {
  return Math.max(MIN_AREA_HEIGHT, Math.floor(Math.min(areaWidth / ratio, columnFree)));
}
