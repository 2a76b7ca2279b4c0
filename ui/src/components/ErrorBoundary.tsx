import { Component, Fragment, type ErrorInfo, type ReactNode } from 'react';
import './errorBoundary.css';

interface State {
  error: Error | null;
  /** Bumped by "Try again" so the whole tree below mounts afresh. */
  attempt: number;
}

/**
 * Catches a render failure anywhere below it and shows a plain message with a way back, in place of a blank
 * window. Errors of event handlers and promises never reach it; those are each handler's to show.
 */
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, attempt: 0 };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('The window failed to render:', error, info.componentStack);
  }

  private retry = () => this.setState(({ attempt }) => ({ error: null, attempt: attempt + 1 }));

  render() {
    const { error, attempt } = this.state;
    if (!error) return <Fragment key={attempt}>{this.props.children}</Fragment>;
    return (
      <div className="error-boundary" role="alert">
        <h1>Something went wrong</h1>
        <p>Morvane could not show this window. Try again; if it keeps happening, restart Morvane.</p>
        <p className="error-boundary-detail">{error.message || error.name}</p>
        <button type="button" className="btn btn-primary" onClick={this.retry}>
          Try again
        </button>
      </div>
    );
  }
}
