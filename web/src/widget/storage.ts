// Browser storage with an in-memory stand-in where the page forbids storage.

export interface Store {
  get(key: string): string | null;
  set(key: string, value: string): void;
  remove(key: string): void;
  getJSON<T>(key: string, fallback: T): T;
  setJSON(key: string, value: unknown): void;
}

function memoryStore(): Pick<Storage, "getItem" | "setItem" | "removeItem"> {
  const map = new Map<string, string>();
  return {
    getItem: (k) => (map.has(k) ? map.get(k)! : null),
    setItem: (k, v) => void map.set(k, String(v)),
    removeItem: (k) => void map.delete(k),
  };
}

function usable(pick: () => Storage): Pick<Storage, "getItem" | "setItem" | "removeItem"> {
  try {
    const s = pick();
    s.getItem("tvn-test");
    return s;
  } catch {
    return memoryStore();
  }
}

export function openStore(kind: "local" | "session"): Store {
  const s = usable(() => (kind === "local" ? window.localStorage : window.sessionStorage));
  const get = (key: string): string | null => {
    try {
      return s.getItem(key);
    } catch {
      return null;
    }
  };
  return {
    get,
    set(key, value) {
      try {
        s.setItem(key, value);
      } catch {
        /* a full or forbidden storage only loses this write */
      }
    },
    remove(key) {
      try {
        s.removeItem(key);
      } catch {
        /* as above */
      }
    },
    getJSON(key, fallback) {
      const raw = get(key);
      if (raw == null) return fallback;
      try {
        const v = JSON.parse(raw);
        return v ?? fallback;
      } catch {
        return fallback;
      }
    },
    setJSON(key, value) {
      this.set(key, JSON.stringify(value));
    },
  };
}
