declare module "*/generated/notices.js" {
  const text: string;
  export default text;
}
declare module "*/generated/connector-notices.js" {
  const text: string;
  export default text;
}
