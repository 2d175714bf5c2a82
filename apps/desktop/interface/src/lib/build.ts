// Settings of the build: the maker's support address and web pages. A build
// may name others through its environment at build time.
const env = import.meta.env as Record<string, string | undefined>;

export const supportAddress = env.VITE_PORTLARK_SUPPORT ?? "support@portlark.app";
export const contactUrl = env.VITE_PORTLARK_CONTACT ?? "https://portlark.app/contact";
export const privacyUrl = env.VITE_PORTLARK_PRIVACY ?? "https://portlark.app/privacy";
export const termsUrl = env.VITE_PORTLARK_TERMS ?? "https://portlark.app/terms";
