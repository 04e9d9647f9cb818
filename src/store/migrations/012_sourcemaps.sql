CREATE TABLE sourcemaps (
  id INTEGER PRIMARY KEY,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  release TEXT NOT NULL,
  name TEXT NOT NULL,
  size INTEGER NOT NULL,
  sources INTEGER NOT NULL DEFAULT 0,
  has_content INTEGER NOT NULL DEFAULT 0,
  created_by TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  UNIQUE (project_id, release, name)
);

ALTER TABLE projects ADD COLUMN sourcemap_keep INTEGER NOT NULL DEFAULT 10;

CREATE TABLE error_group_aliases (
  project_id INTEGER NOT NULL,
  fingerprint TEXT NOT NULL,
  group_id INTEGER NOT NULL REFERENCES error_groups(id) ON DELETE CASCADE,
  PRIMARY KEY (project_id, fingerprint)
);

-- Every existing group answers to its own fingerprint.
INSERT INTO error_group_aliases (project_id, fingerprint, group_id)
  SELECT project_id, fingerprint, id FROM error_groups;
