ALTER TABLE error_groups ADD COLUMN first_release TEXT NOT NULL DEFAULT '';

-- The release seen first; on a tie the smallest release text.
UPDATE error_groups SET first_release = COALESCE(
  (SELECT r.release FROM error_group_releases r
    WHERE r.group_id = error_groups.id
    ORDER BY r.first_seen, r.release
    LIMIT 1),
  '');

CREATE TABLE error_release_users (
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  release TEXT NOT NULL,
  user_key TEXT NOT NULL,
  PRIMARY KEY (project_id, release, user_key)
);

CREATE TABLE release_notes (
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  release TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  updated_by TEXT NOT NULL DEFAULT '',
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (project_id, release)
);

CREATE INDEX reports_release ON reports(project_id, release);
