import { fireEvent, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { createBrowserBridge } from '../bridge/browserBridge';
import { renderPage } from '../test/harness';
import { WhatsNewDialog } from './WhatsNewDialog';

beforeEach(() => localStorage.clear());

describe('the release-notes dialog', () => {
  it('shows the notes of the new version once, with "Got it" focused', async () => {
    localStorage.setItem('morvane-last-seen-version', '0.1.44');
    renderPage({ commands: { 'plugin:app|version': () => '0.1.45' }, children: <WhatsNewDialog /> });
    const dialog = await screen.findByRole('dialog', { name: "What's new in 0.1.45" });
    expect(dialog.querySelectorAll('li')).toHaveLength(7);
    expect(dialog).toHaveTextContent('Thanks for clipping with Morvane.');
    const button = screen.getByRole('button', { name: 'Got it' });
    expect(button).toHaveFocus();
    fireEvent.click(button);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(localStorage.getItem('morvane-last-seen-version')).toBe('0.1.45');
  });

  it('asks nothing outside the shell', () => {
    localStorage.setItem('morvane-last-seen-version', '0.1.44');
    renderPage({ bridge: createBrowserBridge(), children: <WhatsNewDialog /> });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(localStorage.getItem('morvane-last-seen-version')).toBe('0.1.44');
  });
});
