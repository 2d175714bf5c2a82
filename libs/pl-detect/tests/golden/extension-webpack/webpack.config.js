const path = require('path');
const CopyWebpackPlugin = require('copy-webpack-plugin');
const ZipPlugin = require('zip-webpack-plugin');

const { version } = require('./src/manifest.json');

module.exports = (env, argv) => ({
  entry: {
    background: './src/background.js',
    popup: './src/popup/popup.js',
  },
  output: {
    path: path.resolve(__dirname, 'build'),
    filename: '[name].js',
  },
  plugins: [
    new CopyWebpackPlugin({
      patterns: [
        { from: 'src/manifest.json', to: 'manifest.json' },
        { from: 'src/popup/popup.html', to: 'popup.html' },
      ],
    }),
    // The file the add-on stores take.
    new ZipPlugin({
      path: path.resolve(__dirname, 'dist'),
      filename: `pebble-tabs-${version}.zip`,
    }),
  ],
});
