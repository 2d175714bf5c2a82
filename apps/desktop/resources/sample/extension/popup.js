// Shows how many tabs are open in every window.
chrome.tabs.query({}, (tabs) => {
  const n = tabs.length;
  document.getElementById("count").textContent = n === 1 ? "1 tab is open." : `${n} tabs are open.`;
});
