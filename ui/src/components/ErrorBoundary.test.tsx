import { fireEvent, screen } from '@testing-library/react';
import { expect, it, vi } from 'vitest';
import { renderPage } from '../test/harness';

it('shows a plain message in place of a failed page, and Try again mounts the page afresh', () => {
  const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
  const fault = { on: true };
  function Part() {
    if (fault.on) throw new Error('cannot read the clip list');
    return <p>page shown</p>;
  }
  renderPage({ children: <Part /> });

  const alert = screen.getByRole('alert');
  expect(alert).toHaveTextContent('Something went wrong');
  expect(alert).toHaveTextContent('cannot read the clip list');
  expect(logged).toHaveBeenCalledWith('The window failed to render:', expect.any(Error), expect.any(String));

  // Still failing: the message stays and the window is never blank.
  fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
  expect(screen.getByRole('alert')).toHaveTextContent('cannot read the clip list');

  fault.on = false;
  fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
  expect(screen.getByText('page shown')).toBeInTheDocument();
  expect(screen.queryByRole('alert')).toBeNull();
});
