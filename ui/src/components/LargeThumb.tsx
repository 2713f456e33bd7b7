import { useState } from 'react';
import type { PhotoView } from '../backend';
import { useImage } from '../lib/images';
import { missingThumbText } from '../workspace/grid';

export interface LargeThumbProps {
  eventId: string;
  photo: Pick<PhotoView, 'id' | 'fileName'>;
  /** The text shown while the image loads, and its class. */
  opening: string;
  openingClass: string;
}

/**
 * A photo's large thumbnail with the file name as alternative text; the
 * `opening` text while it loads. A photo that cannot be shown (the back end
 * answers a failure for it, or its image does not decode) shows what a grid
 * card shows for a missing thumbnail, the file name's extension, so that it
 * never looks as if it were still opening.
 */
export function LargeThumb({ eventId, photo, opening, openingClass }: LargeThumbProps) {
  const { src, failed } = useImage({ kind: 'thumbnail', eventId, photoId: photo.id, large: true });
  const [broken, setBroken] = useState<string | null>(null);
  if (src !== null && src !== broken) {
    return <img src={src} alt={photo.fileName} draggable={false} onError={() => setBroken(src)} />;
  }
  if (failed || src !== null) return <div className="thumb missing">{missingThumbText(photo.fileName)}</div>;
  return <p className={openingClass}>{opening}</p>;
}
