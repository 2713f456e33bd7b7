import type { ReactNode } from 'react';

export interface ModalDialogProps {
  /** The heading's id, which names the dialog. */
  titleId: string;
  title: string;
  /** The backdrop's class besides `modal-backdrop` (its layer). */
  backdropClass?: string;
  /** The buttons at the bottom. */
  actions: ReactNode;
  children: ReactNode;
}

/** A dialog over the page that only its own buttons close: the backdrop and Escape do not. */
export function ModalDialog({ titleId, title, backdropClass, actions, children }: ModalDialogProps) {
  return (
    <div className={backdropClass ? `modal-backdrop ${backdropClass}` : 'modal-backdrop'} role="presentation">
      <div className="modal" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <h2 id={titleId}>{title}</h2>
        {children}
        <div className="modal-actions">{actions}</div>
      </div>
    </div>
  );
}
