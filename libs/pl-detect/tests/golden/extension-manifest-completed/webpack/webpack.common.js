const path = require('path');
const CopyPlugin = require('copy-webpack-plugin');

const srcDir = path.join(__dirname, '..', 'src');

module.exports = env => ({
  entry: {
    content: path.join(srcDir, 'content.ts'),
    background: path.join(srcDir, 'background.ts'),
    popup: path.join(srcDir, 'popup.ts'),
  },
  output: {
    path: path.join(__dirname, '../dist/' + env.browser + '/js'),
    filename: '[name].js',
  },
  module: {
    rules: [{ test: /\.tsx?$/, loader: 'ts-loader', exclude: /node_modules/ }],
  },
  resolve: { extensions: ['.ts', '.tsx', '.js'] },
  plugins: [
    new CopyPlugin({
      patterns: [
        { from: 'public', to: '../', context: '.' },
        {
          // One manifest for every browser: each build adds its own version of the format.
          from: 'manifest/manifest.json',
          to: '../manifest.json',
          transform(content) {
            const extra = require(`../manifest/${env.browser}-manifest-extra.json`);
            return JSON.stringify({ ...JSON.parse(content.toString()), ...extra }, null, 2);
          },
        },
      ],
    }),
  ],
});
