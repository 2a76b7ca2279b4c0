import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { selectBridge } from './bridge/selectBridge';
import { Root } from './Root';
import './fonts.css';
import './styles.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Root bridge={selectBridge()} />
  </StrictMode>,
);
