import type { PhotoView } from '../backend';
import { useShownImage } from '../lib/images';
import { missingThumbText } from '../workspace/grid';

/**
 * What shows for a photo whose thumbnail cannot be shown (or, on a grid card,
 * has not loaded yet): the file name's extension in the thumbnail's place.
 */
export function FileTypeThumb({ fileName }: { fileName: string }) {
  return <div className="thumb missing">{missingThumbText(fileName)}</div>;
}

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
 * card shows for a missing thumbnail, so that it never looks as if it were
 * still opening.
 */
export function LargeThumb({ eventId, photo, opening, openingClass }: LargeThumbProps) {
  const image = useShownImage({ kind: 'thumbnail', eventId, photoId: photo.id, large: true });
  if (image.src !== null) return <img src={image.src} alt={photo.fileName} draggable={false} onError={image.onError} />;
  if (image.failed) return <FileTypeThumb fileName={photo.fileName} />;
  return <p className={openingClass}>{opening}</p>;
}
