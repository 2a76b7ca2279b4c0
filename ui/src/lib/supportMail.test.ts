import { describe, expect, it, vi } from 'vitest';
import { createTestBridge } from '../bridge/testBridge';
import { confirmThenMail, openSupportMail } from './supportMail';

describe('support mail', () => {
  it('asks the shell first', async () => {
    const bridge = createTestBridge({ open_support_email: () => null });
    const navigate = vi.fn();
    await openSupportMail({ bridge, navigate }, 'A video won’t load', 'Link: x');
    expect(bridge.calls).toEqual([
      { cmd: 'open_support_email', args: { subject: 'A video won’t load', context: 'Link: x' } },
    ]);
    expect(navigate).not.toHaveBeenCalled();
  });

  it.each([
    [
      'with subject and context',
      'Export failed',
      'Line 1\nLine & 2',
      'mailto:support@morvane.app?subject=Export%20failed&body=%0A%0A%0A---%0ALine%201%0ALine%20%26%202',
    ],
    ['without either', null, null, 'mailto:support@morvane.app?subject=Morvane%20support&body='],
  ])('outside the shell, falls back to a mailto: address %s', async (_name, subject, context, href) => {
    const bridge = { ...createTestBridge(), inShell: false };
    const navigate = vi.fn();
    await openSupportMail({ bridge, navigate }, subject, context);
    expect(navigate).toHaveBeenCalledWith(href);
  });

  it('inside the shell, tells where to write when the desktop has no mail program', async () => {
    const bridge = createTestBridge({
      open_support_email: () => {
        throw 'No application is registered as handling this file';
      },
    });
    const navigate = vi.fn();
    const tell = vi.fn();
    await openSupportMail({ bridge, navigate, tell }, 'Export failed', 'ctx');
    expect(navigate).not.toHaveBeenCalled();
    expect(tell).toHaveBeenCalledWith(
      "Morvane couldn't open an email program on this computer (No application is registered as handling this file).\n\n" +
        'Please write to us at support@morvane.app with the subject "Export failed" and tell us what happened.',
    );
  });

  it('mails only after the user confirms', async () => {
    const bridge = createTestBridge({ open_support_email: () => null });
    const confirm = vi.fn(() => false);
    await confirmThenMail({ bridge, confirm }, 'Export failed (x).', 'Export failed', 'ctx');
    expect(confirm).toHaveBeenCalledWith(
      "Export failed (x).\n\nEmail us about it? We'll get the details we need to fix it.",
    );
    expect(bridge.calls).toEqual([]);
    confirm.mockReturnValue(true);
    await confirmThenMail({ bridge, confirm }, 'm', 'Export failed', 'ctx');
    expect(bridge.calls).toHaveLength(1);
  });
});
