import { Component, Fragment } from 'react';
import type { ErrorInfo, ReactNode } from 'react';
import { getBackend } from '../backend';
import type { CrashReport } from '../backend';
import { GENERIC_FAILURE } from '../lib/errorText';
import { CrashDialog } from './CrashDialog';

interface CrashBoundaryState {
  failed: boolean;
  report: CrashReport | null;
  /** Raised after each recovery so the guarded tree is drawn anew. */
  generation: number;
}

/**
 * Turns a rendering failure below it into a crash report and offers it; closing
 * the dialog draws the guarded tree afresh.
 */
export class CrashBoundary extends Component<{ children: ReactNode }, CrashBoundaryState> {
  state: CrashBoundaryState = { failed: false, report: null, generation: 0 };

  static getDerivedStateFromError(): Partial<CrashBoundaryState> {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    const message = error instanceof Error && error.message !== '' ? error.message : GENERIC_FAILURE;
    const stack = (error instanceof Error && typeof error.stack === 'string' ? error.stack : '') + '\n' + (info.componentStack ?? '');
    getBackend()
      .recordCrash(message, stack)
      .then(
        (report) => {
          if (report) this.setState({ report });
        },
        () => {},
      );
  }

  private recover = () => {
    this.setState((state) => ({ failed: false, report: null, generation: state.generation + 1 }));
  };

  render() {
    if (!this.state.failed) return <Fragment key={this.state.generation}>{this.props.children}</Fragment>;
    if (!this.state.report) return <main className="boot">Corvanta ran into a problem…</main>;
    return <CrashDialog report={this.state.report} onClose={this.recover} />;
  }
}
