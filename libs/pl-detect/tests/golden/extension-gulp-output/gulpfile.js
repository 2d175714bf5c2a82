const { src, dest, series, parallel } = require("gulp");
const terser = require("gulp-terser");

const paths = { out: "build/release" };

function scripts() {
  return src("src/js/**/*.js").pipe(terser()).pipe(dest(paths.out + "/js"));
}

function assets() {
  return src(["src/manifest.json", "src/**/*.html", "src/icons/**"], { base: "src" }).pipe(dest(paths.out));
}

exports.build = series(parallel(scripts, assets));
