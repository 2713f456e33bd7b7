import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './app/AppRoot';
import { CrashBoundary } from './dialogs/CrashBoundary';
import { APP_VERSION, PRODUCT_NAME } from './version';
import './styles/index.css';

document.title = `${PRODUCT_NAME} ${APP_VERSION}`;

const root = document.getElementById('root');
if (!root) throw new Error('The page has no root element.');

createRoot(root).render(
  <StrictMode>
    <CrashBoundary>
      <AppRoot />
    </CrashBoundary>
  </StrictMode>,
);
