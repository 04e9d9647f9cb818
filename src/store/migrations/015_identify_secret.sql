ALTER TABLE projects ADD COLUMN identify_secret TEXT NOT NULL DEFAULT '';

ALTER TABLE error_release_users ADD COLUMN seen_at INTEGER NOT NULL DEFAULT 0;
-- Rows from before this column count as seen now, by the database's own clock.
UPDATE error_release_users SET seen_at = CAST(strftime('%s', 'now') AS INTEGER);
CREATE INDEX error_release_users_seen ON error_release_users(seen_at);
