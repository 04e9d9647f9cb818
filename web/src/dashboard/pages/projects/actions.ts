// Actions that the project list and the editor share.
import { api } from "../../lib/api";
import { t } from "../../lib/i18n.svelte";
import { toast, toastError } from "../../lib/notices.svelte";
import { askValue } from "../../lib/dialogs.svelte";
import { copyText } from "../../lib/clipboard";

// Asks for the project's name, then deletes it; true once it is gone.
export async function deleteProject(project: { id: number; name: string }): Promise<boolean> {
  const wanted = project.name.trim();
  const typed = await askValue({
    title: t("projects.delete.title"),
    message: t("projects.delete.message", { name: project.name }),
    label: t("projects.delete.label"),
    placeholder: project.name,
    confirmLabel: t("common.delete"),
    danger: true,
    validate: (v) => (v.trim() === wanted ? null : t("projects.delete.mismatch")),
  });
  if (typed === null) return false;
  try {
    await api.del(`/projects/${project.id}`);
  } catch (e) {
    toastError(e);
    return false;
  }
  toast(t("projects.deleted", { name: project.name }), "ok");
  return true;
}

export async function copyWithNotice(text: string): Promise<void> {
  if (await copyText(text)) toast(t("common.copied"), "ok");
  else toast(t("projects.embed.copyFailed"), "error");
}
