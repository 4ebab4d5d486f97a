import { installFakeBridge, type FakeBridge, type FakeSetup } from './fakeBridge';

/** Lets every answer and microtask queued so far run (one turn of the event loop). */
export const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export function freshFake(setup: FakeSetup = {}): FakeBridge {
  return installFakeBridge(window, { label: 'main', ...setup });
}
