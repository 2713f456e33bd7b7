// The browser preview's quality estimate: luma statistics of the image drawn
// at most 256 pixels on its longer side. The arithmetic is pure; loading and
// drawing use the browser's image decoding and a 2D canvas.

/** The image is drawn with its longer side at most this long. */
export const ESTIMATE_SIDE = 256;
export const BLUR_VARIANCE = 80;
export const DARK_MEAN = 28;
export const BLOWN_LUMA = 245;
export const BLOWN_SHARE = 0.55;

export interface QualityEstimate {
  blurry: boolean;
  dark: boolean;
  blown: boolean;
}

export interface LumaMeasures {
  /** Pixels measured. */
  pixels: number;
  /** Mean luma, 0 to 255. */
  mean: number;
  /** Share of pixels with luma of at least 245. */
  share: number;
  /** Variance of the 4-neighbour Laplacian over the interior pixels; 0 below 3 by 3. */
  variance: number;
}

/** The drawn size: the longer side at most `max`, each side rounded and at least 1. */
export function scaledSize(width: number, height: number, max = ESTIMATE_SIDE): [number, number] {
  const factor = Math.min(1, max / Math.max(width, height));
  return [Math.max(1, Math.round(width * factor)), Math.max(1, Math.round(height * factor))];
}

/** Luma statistics of RGBA pixels, row by row (`width` times `height` pixels). */
export function lumaMeasures(rgba: ArrayLike<number>, width: number, height: number): LumaMeasures {
  const pixels = width * height;
  const luma = new Float64Array(pixels);
  let sum = 0;
  let bright = 0;
  for (let i = 0; i < pixels; i++) {
    const value = 0.299 * rgba[i * 4]! + 0.587 * rgba[i * 4 + 1]! + 0.114 * rgba[i * 4 + 2]!;
    luma[i] = value;
    sum += value;
    if (value >= BLOWN_LUMA) bright += 1;
  }
  let variance = 0;
  if (width >= 3 && height >= 3) {
    let total = 0;
    let squares = 0;
    let n = 0;
    for (let y = 1; y < height - 1; y++) {
      for (let x = 1; x < width - 1; x++) {
        const at = y * width + x;
        const laplacian = 4 * luma[at]! - luma[at - 1]! - luma[at + 1]! - luma[at - width]! - luma[at + width]!;
        total += laplacian;
        squares += laplacian * laplacian;
        n += 1;
      }
    }
    const mean = total / n;
    variance = Math.max(0, squares / n - mean * mean);
  }
  return {
    pixels,
    mean: pixels > 0 ? sum / pixels : 0,
    share: pixels > 0 ? bright / pixels : 0,
    variance,
  };
}

/** The flags of the measures; an image of no pixels gives all three false. */
export function qualityFlags(measures: LumaMeasures): QualityEstimate {
  if (measures.pixels === 0) return { blurry: false, dark: false, blown: false };
  return {
    blurry: measures.variance < BLUR_VARIANCE,
    dark: measures.mean < DARK_MEAN,
    blown: measures.share >= BLOWN_SHARE,
  };
}

/** Decodes an image address; null when the browser cannot show it. */
export function loadImage(address: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => resolve(null);
    image.src = address;
  });
}

/** The quality estimate of an image address; null when none can be made. */
export async function estimateQuality(address: string): Promise<QualityEstimate | null> {
  if (!address) return null;
  const image = await loadImage(address);
  if (!image) return null;
  const [width, height] = scaledSize(image.naturalWidth, image.naturalHeight);
  if (image.naturalWidth === 0 || image.naturalHeight === 0) {
    return qualityFlags({ pixels: 0, mean: 0, share: 0, variance: 0 });
  }
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (!context) return null;
  context.drawImage(image, 0, 0, width, height);
  const { data } = context.getImageData(0, 0, width, height);
  return qualityFlags(lumaMeasures(data, width, height));
}

/** Stored photos are kept at most this long on their longer side. */
export const STORED_SIDE = 800;
/** An address up to this length is kept as it is when the image is small enough. */
const KEEP_AS_IS = 200_000;

/**
 * The image address as the preview stores it: small images unchanged, larger
 * ones redrawn as a JPEG of at most 800 pixels on the longer side, so that a
 * camera's photo does not fill the browser's storage on its own. Empty when the
 * browser cannot show the image.
 */
export async function storedImage(address: string): Promise<string> {
  const image = await loadImage(address);
  if (!image || image.naturalWidth === 0 || image.naturalHeight === 0) return '';
  const small = Math.max(image.naturalWidth, image.naturalHeight) <= STORED_SIDE;
  if (small && address.length <= KEEP_AS_IS) return address;
  const [width, height] = scaledSize(image.naturalWidth, image.naturalHeight, STORED_SIDE);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  if (!context) return '';
  context.drawImage(image, 0, 0, width, height);
  return canvas.toDataURL('image/jpeg', 0.82);
}
