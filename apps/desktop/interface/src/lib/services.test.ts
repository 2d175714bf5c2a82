import { describe, expect, it } from "vitest";
import { groups, linksOf, npmTokenLink, serviceById, services, tokenLink } from "./services";

describe("the services table", () => {
  it("holds the groups and services in order, each service once", () => {
    expect(groups.map((g) => g.title)).toEqual([
      "Code and releases", "Apple", "Google", "Microsoft", "Browser stores", "Web hosting", "Announcements",
      "Package registries",
    ]);
    expect(groups.map((g) => g.services.map((s) => s.id))).toEqual([
      ["github", "gitlab"],
      ["app-store-connect"],
      ["google-play"],
      ["microsoft-store"],
      ["chrome", "firefox", "edge"],
      ["vercel", "netlify", "cloudflare", "bucket", "server"],
      ["slack", "discord", "webhook"],
      ["npm", "crates", "pypi", "docker-hub", "ghcr"],
    ]);
    expect(new Set(services.map((s) => s.id)).size).toBe(21);
  });

  it("names every key's account once, and only no-key services go without keys", () => {
    const accounts = services.flatMap((s) => s.keys.map((k) => k.account));
    expect(new Set(accounts).size).toBe(accounts.length);
    for (const s of services) expect(s.keys.length === 0).toBe(s.noKey !== undefined);
    expect(services.filter((s) => s.keys.length > 0)).toHaveLength(19);
  });

  it("keeps the keys and flags of the services that matter elsewhere", () => {
    const github = serviceById("github")!;
    expect(github.keys[0]).toMatchObject({ account: "github:token", expiresDays: 90, secret: true });
    expect(serviceById("chrome")!.keys.map((k) => k.account)).toEqual([
      "chrome:client_id", "chrome:client_secret", "chrome:refresh_token", "chrome:service_account_json",
    ]);
    const flags = (id: string) => serviceById(id)!.keys.map((k) => [k.account, !k.secret, k.optional, k.multiline, k.expiresDays]);
    expect(flags("gitlab")).toEqual([["gitlab:token", false, false, false, undefined], ["gitlab:host", true, true, false, undefined]]);
    expect(flags("app-store-connect")[2]).toEqual(["asc:key_p8", false, false, true, undefined]);
    expect(flags("edge")[1]).toEqual(["edge:api_key", false, false, false, 72]);
    expect(flags("docker-hub")).toEqual([
      ["dockerhub:user", true, true, false, undefined], ["docker:docker.io", false, false, false, undefined],
    ]);
    expect(serviceById("ghcr")!.keys[0].account).toBe("docker:ghcr.io");
    expect(serviceById("crates")!.name).toBe("crates.io");
    expect(serviceById("server")!.noKey).toBe("Uses your SSH key.");
    expect(serviceById("microsoft-store")!.noKey).toBe("No key needed.");
  });

  it("writes no npm address of its own", () => {
    const npm = serviceById("npm")!;
    expect([npm.tokenLink, npm.signUpLink]).toEqual([undefined, undefined]);
  });
});

describe("links", () => {
  const site = "https://npm.example";
  it.each([
    ["npm", site, null, null, `${site}/creating-and-viewing-access-tokens`, `${site}/signup`],
    ["npm", null, "ann", null, null, null],
    ["npm", site, "ann", null, `${site}/settings/ann/tokens/granular-access-tokens/new`, `${site}/signup`],
    ["npm", site, "bad user", null, `${site}/creating-and-viewing-access-tokens`, `${site}/signup`],
    ["github", null, null, "acme/app",
      "https://github.com/settings/personal-access-tokens/new?name=Portlark&contents=write&expires_in=90&target_name=acme",
      "https://github.com/signup"],
    ["github", null, null, "bad_owner/app",
      "https://github.com/settings/personal-access-tokens/new?name=Portlark&contents=write&expires_in=90",
      "https://github.com/signup"],
    ["gitlab", null, null, "acme/app", "https://gitlab.com/-/user_settings/personal_access_tokens?name=Portlark&scopes=api",
      "https://gitlab.com/users/sign_up"],
  ])("%s site %s user %s repo %s", (id, npmWebsite, npmUser, repo, token, signUp) => {
    const s = serviceById(id)!;
    expect(tokenLink(s, { npmWebsite, npmUser, repo })).toBe(token);
    expect(linksOf(s, npmWebsite).signUp).toBe(signUp);
  });

  it("builds a user's npm token page only for a name npm could give", () => {
    expect(npmTokenLink(site, "a.b_c~d-e")).toBe(`${site}/settings/a.b_c~d-e/tokens/granular-access-tokens/new`);
    expect(npmTokenLink(site, "x".repeat(215))).toBeNull();
    expect(npmTokenLink(null, "ann")).toBeNull();
  });
});
