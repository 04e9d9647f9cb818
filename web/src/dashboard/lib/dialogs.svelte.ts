// One question at a time; the dialog host component renders `dialogs.current`.

export interface AskOptions {
  title?: string;
  message?: string;
  label?: string;
  type?: "password" | "text";
  placeholder?: string;
  hint?: string;
  value?: string;
  validate?: (value: string) => string | null | undefined | void;
  confirmLabel?: string;
  danger?: boolean;
}

export interface Question {
  kind: "confirm" | "prompt";
  options: AskOptions;
  resolve: (value: string | boolean | null) => void;
}

class DialogState {
  current = $state<Question | null>(null);
}
export const dialogs = new DialogState();
const waiting: Question[] = [];

function enqueue(q: Question): void {
  if (dialogs.current) waiting.push(q);
  else dialogs.current = q;
}

export function answer(value: string | boolean | null): void {
  const q = dialogs.current;
  if (!q) return;
  dialogs.current = waiting.shift() ?? null;
  q.resolve(value);
}

export function askConfirm(options: AskOptions): Promise<boolean> {
  return new Promise((resolve) => enqueue({ kind: "confirm", options, resolve: (v) => resolve(v === true) }));
}

export function askValue(options: AskOptions): Promise<string | null> {
  return new Promise((resolve) =>
    enqueue({ kind: "prompt", options, resolve: (v) => resolve(typeof v === "string" ? v : null) }),
  );
}
