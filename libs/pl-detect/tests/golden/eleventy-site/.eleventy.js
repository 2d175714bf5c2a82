const pluginRss = require("@11ty/eleventy-plugin-rss");

module.exports = function (eleventyConfig) {
  // Copied as they are: styles and images.
  eleventyConfig.addPassthroughCopy("public");
  eleventyConfig.addPlugin(pluginRss);

  eleventyConfig.addFilter("readableDate", (dateObj) => dateObj.toISOString().slice(0, 10));

  return {
    templateFormats: ["md", "njk", "html"],
    markdownTemplateEngine: "njk",
    dir: {
      input: "content",
      includes: "../_includes",
    },
  };
};
