import { ModalDialog } from './ModalDialog';

export interface PrivacyDialogProps {
  onCancel: () => void;
  onContinue: () => void;
}

/** Asked before the first sort of an event. The backdrop and Escape do not close it. */
export function PrivacyDialog({ onCancel, onContinue }: PrivacyDialogProps) {
  return (
    <ModalDialog
      titleId="privacy-title"
      title="Before Corvanta reads the card"
      actions={
        <>
          <button type="button" onClick={onCancel}>
            Not now
          </button>
          <button type="button" className="primary" onClick={onContinue}>
            Continue
          </button>
        </>
      }
    >
      <p>
        Corvanta learns what each competitor looks like from these photos and keeps that in this event folder on your
        computer. Photos are not uploaded. Dance events often include children. You need permission to process these
        images.
      </p>
    </ModalDialog>
  );
}
