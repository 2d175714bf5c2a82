import { APP_NAME } from "./env";
import name from "./env";
const { x: y } = require("./env");
function n() { if (a) { return "a"; } return APP_NAME; }
module.exports = (env, argv) => ({ name: n(), output: { path: path.resolve(__dirname, `dist/${argv.mode}`) + "/" + env.browser }, plugins: [new ZipPlugin({ filename: `x-${y}.zip` })], ...config });
