// output: 'export' is set in next.config.mjs
module.exports = {}
