import { errorText } from "./i18n.svelte";

export type NoticeKind = "info" | "ok" | "error";
export interface Notice {
  id: number;
  message: string;
  kind: NoticeKind;
}

class NoticeState {
  list = $state<Notice[]>([]);
}
export const notices = new NoticeState();
let nextId = 1;

export function dismiss(id: number): void {
  notices.list = notices.list.filter((n) => n.id !== id);
}

export function toast(message: string, kind: NoticeKind = "info", duration = 3500): number {
  // Requests failing together (e.g. when the session ends) say the same once.
  const same = notices.list.find((n) => n.message === message && n.kind === kind);
  if (same) return same.id;
  const id = nextId++;
  notices.list = [...notices.list, { id, message, kind }];
  setTimeout(() => dismiss(id), duration);
  return id;
}

export function toastError(error: unknown): number {
  return toast(errorText(error), "error", 6000);
}
