import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { screenshot, signIn, signedInSession, waitNotice } from "./server.mjs";

let session;
let server;
let context;
let page;

before(async () => {
  session = await signedInSession();
  ({ server, context, page } = session);
});

after(async () => {
  await session?.close();
});

const notice = (text) => waitNotice(page, text);

test("change own password: wrong current password, then success and sign-in with the new one", async () => {
  await page.goto(server.url + "/#/settings/account");
  await page.getByText("Signed in as admin.").waitFor();
  await screenshot(page, "settings-account");

  await page.getByLabel("Current password").fill("not my password");
  await page.getByLabel("New password").fill("second password");
  await page.getByRole("button", { name: "Change password" }).click();
  await notice("The current password is wrong.");
  assert.equal(await page.getByLabel("New password").inputValue(), "second password", "fields are kept on failure");

  await page.getByLabel("Current password").fill("first password");
  await page.getByRole("button", { name: "Change password" }).click();
  await notice("Password changed");
  assert.equal(await page.getByLabel("Current password").inputValue(), "");
  assert.equal(await page.getByLabel("New password").inputValue(), "");

  await page.getByRole("button", { name: "Sign out" }).click();
  await signIn(page, "admin", "first password");
  await page.getByRole("alert").filter({ hasText: "Wrong user name or password." }).waitFor();
  await page.getByLabel("Password", { exact: true }).fill("second password");
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.getByText("Signed in as admin.").waitFor();
});

test("accounts: own row has no delete button, create, reset password, refuse a duplicate, delete", async () => {
  await page.goto(server.url + "/#/settings/accounts");
  const own = page.locator('tr[data-user="admin"]');
  await own.waitFor();
  assert.equal(await own.locator(".pill").innerText(), "you");
  assert.equal(await own.getByRole("button", { name: "Delete" }).count(), 0);

  const form = page.locator('[data-form="add-account"]');
  await form.getByLabel("User name").fill("  bob  ");
  await form.getByLabel("Password").fill("bobs password");
  await form.getByRole("button", { name: "Create" }).click();
  await notice("Account bob created");
  const bob = page.locator('tr[data-user="bob"]');
  await bob.waitFor();
  assert.equal(await form.getByLabel("User name").inputValue(), "");

  await form.getByLabel("User name").fill("BOB");
  await form.getByLabel("Password").fill("another password");
  await form.getByRole("button", { name: "Create" }).click();
  await notice("This user name is already taken.");
  assert.equal(await form.getByLabel("User name").inputValue(), "BOB", "fields are kept on failure");
  await screenshot(page, "settings-accounts");

  // Set password: blanks only and too short values stay in the dialog.
  await bob.getByRole("button", { name: "Set password" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("New password for bob").waitFor();
  const field = dialog.getByLabel("New password");
  await field.fill("    ");
  await dialog.getByRole("button", { name: "Set password" }).click();
  await dialog.getByText("Please enter a value.").waitFor();
  await field.fill("  seven7  ");
  await dialog.getByRole("button", { name: "Set password" }).click();
  await dialog.getByText("At least 8 characters.").waitFor();
  await screenshot(page, "dialog-set-password");
  await field.fill("bobs new password");
  await dialog.getByRole("button", { name: "Set password" }).click();
  await notice("Password changed");
  assert.equal(await page.getByRole("dialog").count(), 0);

  await bob.getByRole("button", { name: "Delete" }).click();
  await page.getByRole("dialog").getByText("The account “bob” will be deleted and signed out everywhere.").waitFor();
  await screenshot(page, "dialog-delete-account");
  // Escape answers no.
  await page.keyboard.press("Escape");
  assert.equal(await page.getByRole("dialog").count(), 0);
  assert.equal(await bob.count(), 1);

  await bob.getByRole("button", { name: "Delete" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
  await bob.waitFor({ state: "detached" });
  assert.equal(await page.locator("tr[data-user]").count(), 1);
});

test("tokens: the secret is shown once, copied, and the token can be revoked", async () => {
  await page.goto(server.url + "/#/settings/tokens");
  await page.getByText("No tokens yet.").waitFor();

  const form = page.locator('[data-form="create-token"]');
  await form.getByText("Reads everything the API offers").waitFor();
  await form.getByLabel("Name").fill("tracker sync");
  await form.getByLabel("read and write").check();
  await form.getByText("Additionally changes data").waitFor();
  await form.getByRole("button", { name: "Create" }).click();

  const card = page.locator('[data-card="new-token"]');
  await card.getByText("Copy the token now – it is shown only once.").waitFor();
  const secret = await card.locator("[data-secret]").innerText();
  assert.match(secret, /^tvn_.{43}$/);
  const row = page.locator('tr[data-token="tracker sync"]');
  await row.waitFor();
  assert.equal(await row.locator("code").innerText(), secret.slice(0, 11) + "…");
  assert.equal(await row.locator("td").nth(2).innerText(), "read and write");
  assert.equal(await row.locator("td").nth(3).innerText(), "–", "never used");
  assert.equal(await form.getByLabel("Name").inputValue(), "");
  assert.ok(await form.getByLabel("read only").isChecked(), "access returns to read");
  await screenshot(page, "settings-tokens-new");

  // Plain HTTP on 127.0.0.1 is a secure context; without the clipboard API the
  // copy goes through the hidden text area.
  await page.evaluate(() => Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true }));
  await card.getByRole("button", { name: "Copy" }).click();
  await notice("Copied");

  // The token works against the API until it is revoked.
  const me = await fetch(server.url + "/api/v1/me", { headers: { Authorization: "Bearer " + secret } });
  assert.equal(me.status, 200);

  // Switching sections keeps the text; closing the card drops it for good.
  await page.locator('[data-section="account"]').click();
  await page.locator('[data-section="tokens"]').click();
  await card.waitFor();
  await card.getByRole("button", { name: "Close" }).click();
  assert.equal(await card.count(), 0);
  await page.reload();
  await row.waitFor();
  assert.equal(await page.getByText(secret).count(), 0);

  await row.getByRole("button", { name: "Revoke" }).click();
  await page.getByRole("dialog").getByText("Programs using “tracker sync” lose access immediately.").waitFor();
  await page.getByRole("dialog").getByRole("button", { name: "Revoke" }).click();
  await page.getByText("No tokens yet.").waitFor();
  const after = await fetch(server.url + "/api/v1/me", { headers: { Authorization: "Bearer " + secret } });
  assert.equal(after.status, 401);
  await screenshot(page, "settings-tokens");
});

test("a token without a name is refused by the server with a notice", async () => {
  await page.goto(server.url + "/#/settings/tokens");
  const form = page.locator('[data-form="create-token"]');
  await form.getByLabel("Name").fill("   ");
  await form.getByRole("button", { name: "Create" }).click();
  await notice("Enter a name.");
});
