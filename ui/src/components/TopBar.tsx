import { APP_VERSION, PRODUCT_NAME } from '../version';
import { Wordmark } from './Wordmark';

export interface TopBarProps {
  /** Runs when the wordmark is pressed; without it the wordmark does nothing. */
  onHome?: () => void;
  /** Shown after the version, for example the open event's name. */
  title?: string;
}

/** The bar at the top of every screen: wordmark, version and an optional title. */
export function TopBar({ onHome, title }: TopBarProps) {
  return (
    <header className="topbar">
      <button
        type="button"
        className={onHome ? 'wordmark' : 'wordmark inert'}
        aria-label={PRODUCT_NAME}
        onClick={() => onHome?.()}
      >
        <Wordmark />
      </button>
      <span className="app-version">v{APP_VERSION}</span>
      {title !== undefined && <p className="event-title">{title}</p>}
    </header>
  );
}
