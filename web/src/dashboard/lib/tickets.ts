// Tickets as their routes answer them, and the fixed lists the pages show.
import { api } from "./api";
import type { User } from "./types";

export const columns = ["open", "in_progress", "test", "done"] as const;
export const priorities = ["low", "normal", "high", "critical"] as const;

export interface Ticket {
  id: number;
  project_id: number;
  project_name?: string;
  title: string;
  description?: string;
  description_html?: string;
  column: string;
  position?: number;
  priority: string;
  assignee_id?: number | null;
  assignee_name?: string;
  deadline?: string;
  overdue?: boolean;
  report_count?: number;
  preview_report_id?: string;
  created_by_name?: string;
  created_at?: number;
  updated_at?: number;
  public?: boolean;
  public_title?: string;
  public_description?: string;
  public_paths?: string[];
  affected_count?: number;
}

// The accounts, fetched once per loading of the application.
let users: Promise<User[]> | null = null;
export function loadUsers(): Promise<User[]> {
  users ??= api.get<User[]>("/users").then(
    (u) => u ?? [],
    () => {
      users = null;
      return [];
    },
  );
  return users;
}

// Two letters for an account: the first letters of its first two name parts.
export function initials(name: string): string {
  const parts = name.split(/[\s._-]+/).filter(Boolean);
  const text = parts.length >= 2 ? parts[0][0] + parts[1][0] : name.slice(0, 2);
  return text.toUpperCase();
}
