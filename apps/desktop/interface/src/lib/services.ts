// The services Portlark signs in to: which keys each takes, how each is named
// in the Keychain, and what the person is told while getting it. The Accounts
// screen and the destination editor share this one table.

export interface Key {
  /** The account's base name in the Keychain. */
  account: string;
  label: string;
  hint: string;
  /** False for plain values, shown in clear and read back into the form. */
  secret: boolean;
  /** Never needed for connected. */
  optional: boolean;
  /** A file's contents: a text area and, for credential files, a file. */
  multiline: boolean;
  expiresDays?: number;
}

export interface Step {
  text: string;
  link?: string;
}

export interface Service {
  id: string;
  name: string;
  use: string;
  tokenLink?: string;
  signUpLink?: string;
  /** Set for services that take no key. */
  noKey?: string;
  keys: Key[];
  steps: Step[];
}

export interface Group {
  title: string;
  services: Service[];
}

// The two container registries' hosts, as the container-registry destination names them.
export const dockerHubHost = "docker.io";
export const ghcrHost = "ghcr.io";
export const cratesName = "crates.io";

type Flags = { plain?: boolean; optional?: boolean; multiline?: boolean; expiresDays?: number };

function key(account: string, label: string, hint: string, flags: Flags = {}): Key {
  const k: Key = {
    account,
    label,
    hint,
    secret: !flags.plain,
    optional: flags.optional ?? false,
    multiline: flags.multiline ?? false,
  };
  if (flags.expiresDays !== undefined) k.expiresDays = flags.expiresDays;
  return k;
}

const github = "https://github.com";
const googleCloud = "https://console.cloud.google.com";
const ascApiPage = "https://appstoreconnect.apple.com/access/integrations/api";
const appleEnroll = "https://developer.apple.com/programs/enroll/";
const playConsole = "https://play.google.com/console";
const chromeDashboard = "https://chrome.google.com/webstore/devconsole";
const edgeDashboard = "https://partner.microsoft.com/dashboard/microsoftedge/overview";

export const groups: Group[] = [
  {
    title: "Code and releases",
    services: [
      {
        id: "github",
        name: "GitHub",
        use: "Releases, Homebrew, Scoop, update feed.",
        tokenLink: `${github}/settings/personal-access-tokens/new?name=Portlark&contents=write&expires_in=90`,
        signUpLink: `${github}/signup`,
        keys: [
          key(
            "github:token",
            "Token",
            "Owner: the repo's owner. Contents: Read and write, on the release repo and the tap. An organization may need an admin to approve it.",
            { expiresDays: 90 },
          ),
        ],
        steps: [
          { text: "The release repository exists (owner/name)." },
          { text: "Homebrew tap: owner/homebrew-name exists." },
          { text: "Scoop bucket: owner/scoop-name exists, or is made for you." },
          { text: "winget signs in with gh (gh auth login), not this token." },
        ],
      },
      {
        id: "gitlab",
        name: "GitLab",
        use: "Releases and update feed.",
        tokenLink: "https://gitlab.com/-/user_settings/personal_access_tokens?name=Portlark&scopes=api",
        signUpLink: "https://gitlab.com/users/sign_up",
        keys: [
          key("gitlab:token", "Token", "A personal access token with the api scope. The link fills in the name and scope."),
          key(
            "gitlab:host",
            "Your GitLab host",
            "Only for your own GitLab, like gitlab.example.com. Leave it empty for gitlab.com.",
            { plain: true, optional: true },
          ),
        ],
        steps: [
          { text: "The project exists on GitLab (group/name)." },
          { text: "On your own GitLab, add its host to the destination." },
        ],
      },
    ],
  },
  {
    title: "Apple",
    services: [
      {
        id: "app-store-connect",
        name: "App Store Connect",
        use: "App Store, TestFlight, Mac App Store.",
        tokenLink: ascApiPage,
        signUpLink: appleEnroll,
        keys: [
          key(
            "asc:key_id",
            "Key ID",
            "The Account Holder clicks Request Access once. Then Team Keys, Generate. Access: App Manager.",
            { plain: true },
          ),
          key("asc:issuer", "Issuer ID", "Shown above the keys list.", { plain: true }),
          key("asc:key_p8", "Private key", "The AuthKey .p8 file. It downloads only once.", { multiline: true }),
        ],
        steps: [
          { text: "Your Apple Developer Program membership is active.", link: appleEnroll },
          { text: "The Account Holder requests API access once.", link: ascApiPage },
          { text: "The app has a Bundle ID.", link: "https://developer.apple.com/account/resources/identifiers/list" },
          { text: "The app exists in App Store Connect.", link: "https://appstoreconnect.apple.com/apps" },
          { text: "Copy its numeric Apple ID into the destination." },
        ],
      },
    ],
  },
  {
    title: "Google",
    services: [
      {
        id: "google-play",
        name: "Google Play",
        use: "Android releases.",
        tokenLink: `${googleCloud}/iam-admin/serviceaccounts`,
        signUpLink: `${playConsole}/signup`,
        keys: [
          key(
            "play:service_account_json",
            "Service account key",
            "Google Cloud: Service accounts, Keys, Add key, JSON. Only for fastlane uploads.",
            { multiline: true },
          ),
        ],
        steps: [
          { text: "Make or pick a Google Cloud project.", link: `${googleCloud}/projectcreate` },
          {
            text: "Turn on the Google Play Android Developer API.",
            link: `${googleCloud}/apis/library/androidpublisher.googleapis.com`,
          },
          { text: "Make a service account and a JSON key.", link: `${googleCloud}/iam-admin/serviceaccounts` },
          { text: "In Play Console, invite its email with app permissions.", link: playConsole },
          { text: "Make the first release by hand in Play Console." },
        ],
      },
    ],
  },
  {
    title: "Microsoft",
    services: [
      {
        id: "microsoft-store",
        name: "Microsoft Store",
        use: "Windows apps.",
        signUpLink: "https://storedeveloper.microsoft.com/",
        noKey: "No key needed.",
        keys: [],
        steps: [],
      },
    ],
  },
  {
    title: "Browser stores",
    services: [
      {
        id: "chrome",
        name: "Chrome Web Store",
        use: "Chrome extensions.",
        tokenLink: `${googleCloud}/apis/credentials`,
        signUpLink: chromeDashboard,
        keys: [
          key(
            "chrome:client_id",
            "OAuth client ID",
            "Google Cloud: turn on the Chrome Web Store API, then create an OAuth client of type Desktop app.",
            { plain: true },
          ),
          key("chrome:client_secret", "OAuth client secret", "From the same OAuth client."),
          key(
            "chrome:refresh_token",
            "Refresh token",
            "In Accounts, Sign in with Google (or portlark accounts sign-in chrome). Publish the Google Cloud app first, or it ends after 7 days.",
          ),
          key(
            "chrome:service_account_json",
            "Service account key",
            "Instead of the three keys above: a Google Cloud service account key (JSON), added in the Developer Dashboard, Account.",
            { multiline: true },
          ),
        ],
        steps: [
          { text: "The extension exists in the Developer Dashboard.", link: chromeDashboard },
          {
            text: "2-Step Verification is on for your Google account.",
            link: "https://myaccount.google.com/signinoptions/two-step-verification",
          },
          { text: "Note the Publisher ID and the Item ID." },
        ],
      },
      {
        id: "firefox",
        name: "Firefox Add-ons",
        use: "Firefox extensions.",
        tokenLink: "https://addons.mozilla.org/developers/addon/api/key/",
        signUpLink: "https://addons.mozilla.org/developers/",
        keys: [
          key("amo:issuer", "JWT issuer", "Generate new credentials. A new pair replaces the old one.", { plain: true }),
          key("amo:secret", "JWT secret", "Shown next to the issuer."),
        ],
        steps: [],
      },
      {
        id: "edge",
        name: "Microsoft Edge Add-ons",
        use: "Edge extensions.",
        tokenLink: "https://partner.microsoft.com/dashboard/microsoftedge/publishapi",
        signUpLink: "https://partner.microsoft.com/dashboard/registration/microsoftedge",
        keys: [
          key(
            "edge:client_id",
            "Client ID",
            "Publish API: click Enable for the new experience, then Create API credentials.",
            { plain: true },
          ),
          key("edge:api_key", "API key", "The API key, not a client secret. It lasts 72 days.", { expiresDays: 72 }),
        ],
        steps: [
          { text: "The extension exists in Partner Center.", link: edgeDashboard },
          { text: "Copy its Product ID into the destination." },
        ],
      },
    ],
  },
  {
    title: "Web hosting",
    services: [
      {
        id: "vercel",
        name: "Vercel",
        use: "Websites and web apps.",
        tokenLink: "https://vercel.com/account/tokens",
        signUpLink: "https://vercel.com/signup",
        keys: [key("vercel:token", "Token", "Scope: the team that owns the project.")],
        steps: [{ text: "A Vercel project exists. Find mine lists it once connected." }],
      },
      {
        id: "netlify",
        name: "Netlify",
        use: "Websites and web apps.",
        tokenLink: "https://app.netlify.com/user/applications#personal-access-tokens",
        signUpLink: "https://app.netlify.com/signup",
        keys: [key("netlify:token", "Personal access token", "New access token. Pick an expiry.")],
        steps: [{ text: "A Netlify site exists. Find mine lists it once connected." }],
      },
      {
        id: "cloudflare",
        name: "Cloudflare",
        use: "Pages sites and Workers.",
        tokenLink: "https://dash.cloudflare.com/profile/api-tokens",
        signUpLink: "https://dash.cloudflare.com/sign-up",
        keys: [
          key(
            "cloudflare:token",
            "API token",
            "Pages: a custom token with Account, Cloudflare Pages, Edit. Workers: the Edit Cloudflare Workers template.",
          ),
        ],
        steps: [],
      },
      {
        id: "bucket",
        name: "S3 compatible bucket",
        use: "S3, R2, B2, Spaces, MinIO.",
        tokenLink: "https://console.aws.amazon.com/iam/home#/security_credentials",
        signUpLink: "https://portal.aws.amazon.com/billing/signup",
        keys: [
          key(
            "s3:access_key_id",
            "Access key ID",
            "Write access to this bucket (s3:PutObject). Add s3:GetObject and s3:ListBucket to skip files already there.",
            { plain: true },
          ),
          key("s3:secret_access_key", "Secret access key", "Shown once when the key is made. It stays in the Keychain."),
          key(
            "s3:session_token",
            "Session token",
            "Only for temporary keys (STS or SSO). Leave empty for a normal access key.",
            { optional: true },
          ),
        ],
        steps: [
          { text: "The bucket exists, with public files or your own domain." },
          { text: "R2, B2 and Spaces make their keys in their own consoles." },
        ],
      },
      {
        id: "server",
        name: "Your own server",
        use: "Any host over SSH.",
        noKey: "Uses your SSH key.",
        keys: [],
        steps: [],
      },
    ],
  },
  {
    title: "Announcements",
    services: [
      {
        id: "slack",
        name: "Slack",
        use: "Release announcements.",
        tokenLink: "https://api.slack.com/messaging/webhooks",
        signUpLink: "https://slack.com/get-started",
        keys: [
          key(
            "slack:webhook",
            "Slack webhook address",
            "Slack: your app, Incoming Webhooks, Add New Webhook. Copy the address that begins with https://hooks.slack.com/services/.",
          ),
        ],
        steps: [{ text: "A Slack app has Incoming Webhooks on, with a channel webhook." }],
      },
      {
        id: "discord",
        name: "Discord",
        use: "Release announcements.",
        tokenLink: "https://support.discord.com/hc/en-us/articles/228383668-Intro-to-Webhooks",
        signUpLink: "https://discord.com/register",
        keys: [
          key(
            "discord:webhook",
            "Discord webhook address",
            "Discord: channel settings, Integrations, Webhooks, New Webhook, Copy Webhook URL.",
          ),
        ],
        steps: [],
      },
      {
        id: "webhook",
        name: "Any webhook",
        use: "Zapier, Make, n8n or your own.",
        tokenLink: "https://zapier.com/apps/webhook/integrations",
        signUpLink: "https://zapier.com/sign-up",
        keys: [
          key("webhook:url", "Webhook address", "The https address that takes the post, as JSON."),
          key(
            "webhook:secret",
            "Webhook signing secret",
            "Optional. Signs each post in an X-Portlark-Signature header (HMAC-SHA256).",
            { optional: true },
          ),
        ],
        steps: [],
      },
    ],
  },
  {
    title: "Package registries",
    services: [
      {
        // npm's links come from npm's own website, asked of the back end: see npmLinks.
        id: "npm",
        name: "npm",
        use: "JavaScript packages.",
        keys: [
          key(
            "npm:token",
            "Access token",
            // No expiry: the person picks it when making the token, and a
            // registry of one's own may give none; the page cannot know it.
            "Granular token. Turn on Bypass two-factor authentication. Read and write; All packages for a first publish.",
          ),
        ],
        steps: [
          { text: "Your npm account has two-factor authentication on." },
          { text: "A first publish needs a token for All packages." },
        ],
      },
      {
        id: "crates",
        name: cratesName,
        use: "Rust crates.",
        tokenLink: "https://crates.io/settings/tokens",
        signUpLink: "https://crates.io/",
        keys: [
          key(
            "crates:token",
            "API token",
            "New Token. Scopes: publish-new, publish-update. The account needs a verified email.",
          ),
        ],
        steps: [
          { text: `Your ${cratesName} account has a verified email.`, link: "https://crates.io/settings/profile" },
          { text: "Cargo.toml has a license and a description." },
        ],
      },
      {
        id: "pypi",
        name: "PyPI",
        use: "Python packages.",
        tokenLink: "https://pypi.org/manage/account/token/",
        signUpLink: "https://pypi.org/account/register/",
        keys: [
          key("pypi:token", "API token", "Needed unless ~/.pypirc has one. Use the whole account scope for a first upload."),
        ],
        steps: [
          {
            text: "Your PyPI account has a verified email and two-factor authentication.",
            link: "https://pypi.org/manage/account/",
          },
          { text: "For a first upload, scope the token to the whole account." },
        ],
      },
      {
        id: "docker-hub",
        name: "Docker Hub",
        use: "Container images.",
        tokenLink: "https://app.docker.com/settings/personal-access-tokens",
        signUpLink: "https://app.docker.com/signup",
        keys: [
          key(
            "dockerhub:user",
            "Docker ID",
            "Your Docker ID (not your email). GHCR needs none: it signs in as the token's GitHub login.",
            { plain: true, optional: true },
          ),
          key(`docker:${dockerHubHost}`, "Access token", "Access permissions: Read and Write."),
        ],
        steps: [],
      },
      {
        id: "ghcr",
        name: "GitHub Container Registry",
        use: `Images on ${ghcrHost}.`,
        tokenLink: `${github}/settings/tokens/new?scopes=write:packages`,
        signUpLink: `${github}/signup`,
        keys: [key(`docker:${ghcrHost}`, "Token", "Classic token with write:packages (a fine-grained token does not work).")],
        steps: [],
      },
    ],
  },
];

export const services: Service[] = groups.flatMap((g) => g.services);

export function serviceById(id: string): Service | undefined {
  return services.find((s) => s.id === id);
}

/** The key of the table with this base name, and its service. */
export function keyOf(base: string): { service: Service; key: Key } | undefined {
  for (const service of services) {
    const key = service.keys.find((k) => k.account === base);
    if (key) return { service, key };
  }
  return undefined;
}

// ---- links ------------------------------------------------------------

const npmUserPattern = /^[A-Za-z0-9._~-]{1,214}$/;
const githubOwnerPattern = /^[A-Za-z0-9-]{1,39}$/;

/** A user's page for a new granular npm token; null without npm's website or with a name npm never gives. */
export function npmTokenLink(website: string | null, user: string): string | null {
  if (!website || !npmUserPattern.test(user)) return null;
  return `${website}/settings/${user}/tokens/granular-access-tokens/new`;
}

export interface Links {
  token: string | null;
  signUp: string | null;
}

/** A service's token and sign-up pages; npm's come from npm's website, or are none without it. */
export function linksOf(service: Service, npmWebsite: string | null): Links {
  if (service.id === "npm") {
    return npmWebsite
      ? { token: `${npmWebsite}/creating-and-viewing-access-tokens`, signUp: `${npmWebsite}/signup` }
      : { token: null, signUp: null };
  }
  return { token: service.tokenLink ?? null, signUp: service.signUpLink ?? null };
}

export interface LinkContext {
  npmWebsite: string | null;
  /** The npm user: the npm tool's login, else the remembered name. */
  npmUser?: string | null;
  /** The release repository, "owner/name", when the caller knows it. */
  repo?: string | null;
}

/** The page where a service's key is made, fitted to the npm user or the repository's owner when known. */
export function tokenLink(service: Service, context: LinkContext): string | null {
  const table = linksOf(service, context.npmWebsite).token;
  if (service.id === "npm" && context.npmUser) {
    return npmTokenLink(context.npmWebsite, context.npmUser) ?? table;
  }
  if (service.id === "github" && table && context.repo) {
    const owner = context.repo.split("/")[0];
    if (context.repo.includes("/") && githubOwnerPattern.test(owner)) return `${table}&target_name=${owner}`;
  }
  return table;
}
