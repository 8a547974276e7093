// Fills the sign-in form's name as a member would: a page that lists the household's members (the
// household layer on, once the roster has arrived) is signed in by picking the name, any other by
// typing it. The password is left for the caller, which times from the moment it is sent.
export async function enterName(page, user) {
  const list = page.locator("#sign-in-member");
  if (await list.count()) await list.waitFor({ state: "visible", timeout: 10_000 }).catch(() => {});
  if (await list.isVisible()) await list.selectOption(user);
  else await page.locator("#sign-in-name").fill(user);
}
