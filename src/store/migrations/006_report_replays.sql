-- replay_start and replay_end are the recording's own event times in milliseconds.
ALTER TABLE reports ADD COLUMN replay TEXT NOT NULL DEFAULT '';
ALTER TABLE reports ADD COLUMN replay_start INTEGER NOT NULL DEFAULT 0;
ALTER TABLE reports ADD COLUMN replay_end INTEGER NOT NULL DEFAULT 0;
ALTER TABLE reports ADD COLUMN replay_size INTEGER NOT NULL DEFAULT 0;
