import { useState } from 'react';
import { useBridge } from '../bridge/BridgeContext';
import { PRODUCT_NAME } from '../config';
import { useSupportMail } from '../lib/useSupportMail';
import { useSettings } from '../settings/SettingsContext';
import { useUpdates } from '../updates/UpdateContext';
import './sidebar.css';

function Logo() {
  return (
    <span className="logo" aria-hidden="true">
      M
    </span>
  );
}

const HelpIcon = () => (
  <span className="sidebar-icon" aria-hidden="true">
    ?
  </span>
);
const GearIcon = () => (
  <span className="sidebar-icon" aria-hidden="true">
    ⚙
  </span>
);

function UpdateArea() {
  const { status, info, checkError, check, install } = useUpdates();
  if (status === 'available' && info) {
    return (
      <div className="sidebar-update">
        <span className="sidebar-update-text">v{info.version} available</span>
        <button type="button" className="btn btn-small btn-primary" onClick={() => void install()}>
          Download &amp; install
        </button>
      </div>
    );
  }
  const label = status === 'checking' ? 'Checking…' : status === 'latest' ? 'Up to date' : 'Check for updates';
  return (
    <div className="sidebar-update">
      <button
        type="button"
        className="btn btn-small"
        disabled={status === 'checking' || status === 'latest'}
        onClick={() => void check()}
      >
        {label}
      </button>
      {checkError && status !== 'checking' && (
        <p className="sidebar-update-error" role="alert">
          Couldn&apos;t check for updates: {checkError}
        </p>
      )}
    </div>
  );
}

export function Sidebar() {
  const bridge = useBridge();
  const { openSettings } = useSettings();
  const { mail } = useSupportMail();
  const [collapsed, setCollapsed] = useState(true);
  const toggle = () => setCollapsed((c) => !c);
  const help = () => void mail();
  return (
    <nav className={`sidebar ${collapsed ? 'collapsed' : 'expanded'}`} aria-label="Sidebar">
      <div className="sidebar-header">
        {collapsed ? (
          <button type="button" className="sidebar-logo-button" aria-label="Expand sidebar" onClick={toggle}>
            <Logo />
          </button>
        ) : (
          <>
            <Logo />
            <span className="sidebar-name">{PRODUCT_NAME}</span>
            <button type="button" className="btn-icon" aria-label="Collapse sidebar" onClick={toggle}>
              «
            </button>
          </>
        )}
      </div>
      {!collapsed && (
        <div className="sidebar-menu">
          <h2 className="sidebar-heading">Menu</h2>
          <button type="button" className="sidebar-entry active">
            Dashboard
          </button>
          <button type="button" className="sidebar-entry" onClick={openSettings}>
            Settings
          </button>
          {bridge.inShell && <UpdateArea />}
        </div>
      )}
      <div className="sidebar-footer">
        {collapsed && (
          <button
            type="button"
            className="sidebar-icon-button"
            aria-label="Settings"
            title="Settings"
            onClick={openSettings}
          >
            <GearIcon />
          </button>
        )}
        {collapsed ? (
          <button
            type="button"
            className="sidebar-icon-button"
            aria-label="Help & support"
            title="Help & support"
            onClick={help}
          >
            <HelpIcon />
          </button>
        ) : (
          <button type="button" className="sidebar-entry" onClick={help}>
            <HelpIcon /> Help &amp; support
          </button>
        )}
      </div>
    </nav>
  );
}
