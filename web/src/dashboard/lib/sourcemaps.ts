// Source maps of a project: the listing's records, the names the upload
// dialog stores files under, and the upload of one file with its progress.

export interface SourceMap {
  id: number;
  project_id: number;
  release: string;
  name: string;
  size: number;
  sources: number;
  has_content: boolean;
  created_by: string;
  created_at: number;
  replaced?: boolean;
}

export interface SourcemapRelease {
  release: string;
  size: number;
  updated_at: number;
  maps: SourceMap[];
}

export const maxFileBytes = 31457280; // 30 MiB, the server's limit per packed file
export const maxReleaseLength = 200;

export function sizeText(bytes: number): string {
  if (bytes >= 1048576) return (bytes / 1048576).toFixed(1) + " MB";
  return Math.max(1, Math.round(bytes / 1024)) + " KB";
}

export function isMapFile(name: string): boolean {
  return /\.map(\.gz)?$/i.test(name);
}

// A file's path within the chosen folder, else its name, with "/" only.
export function relativePath(file: { name: string; webkitRelativePath?: string }): string {
  return (file.webkitRelativePath || file.name).replace(/\\/g, "/");
}

// The runs of leading directories every path shares: "dist/", "dist/js/", …
export function sharedPrefixes(paths: string[]): string[] {
  if (!paths.length) return [];
  const dirs = paths.map((p) => p.split("/").slice(0, -1));
  const out: string[] = [];
  for (let i = 0; ; i++) {
    const name = dirs[0][i];
    if (name === undefined || !dirs.every((d) => d[i] === name)) break;
    out.push(dirs[0].slice(0, i + 1).join("/") + "/");
  }
  return out;
}

// The name a file is stored under (without ".map").
export function storedName(path: string, strip: string, prefix: string): string {
  let name = path;
  if (strip && name.startsWith(strip)) name = name.slice(strip.length);
  const pre = prefix.trim();
  if (pre) name = pre.replace(/\/+$/, "") + "/" + name.replace(/^\/+/, "");
  return name.replace(/\.gz$/i, "").replace(/\.map$/i, "");
}

export interface UploadAnswer {
  status: number; // 0 when the request failed at the network level
  data: { maps?: SourceMap[]; code?: string; error?: string; params?: Record<string, unknown> } | null;
}

// One file as its own request, sent directly so the sending progress shows.
export function uploadMap(
  projectId: number,
  release: string,
  file: Blob,
  name: string,
  onprogress: (fraction: number) => void,
): Promise<UploadAnswer> {
  return new Promise((resolve) => {
    const form = new FormData();
    form.append("release", release);
    form.append("file", file, name);
    const xhr = new XMLHttpRequest();
    xhr.open("POST", `/api/v1/projects/${projectId}/sourcemaps`);
    xhr.setRequestHeader("X-TVN-CSRF", "1");
    xhr.withCredentials = true;
    xhr.upload.onprogress = (e) => {
      if (e.lengthComputable && e.total > 0) onprogress(e.loaded / e.total);
    };
    xhr.onload = () => {
      let data: UploadAnswer["data"] = null;
      try {
        data = JSON.parse(xhr.responseText);
      } catch {
        data = null;
      }
      resolve({ status: xhr.status, data });
    };
    xhr.onerror = () => resolve({ status: 0, data: null });
    xhr.onabort = () => resolve({ status: 0, data: null });
    xhr.send(form);
  });
}
