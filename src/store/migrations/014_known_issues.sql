ALTER TABLE tickets ADD COLUMN public INTEGER NOT NULL DEFAULT 0;
ALTER TABLE tickets ADD COLUMN public_title TEXT NOT NULL DEFAULT '';
ALTER TABLE tickets ADD COLUMN public_description TEXT NOT NULL DEFAULT '';
ALTER TABLE tickets ADD COLUMN public_paths TEXT NOT NULL DEFAULT '[]';

CREATE TABLE ticket_affected (
  id INTEGER PRIMARY KEY,
  ticket_id INTEGER NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  tester_ref TEXT NOT NULL,
  identify_id TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  comment TEXT NOT NULL DEFAULT '',
  lang TEXT NOT NULL DEFAULT 'en',
  mail_optout INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  UNIQUE (ticket_id, tester_ref)
);

ALTER TABLE mail_queue ADD COLUMN affected_id INTEGER
  REFERENCES ticket_affected(id) ON DELETE CASCADE;
