import { sortTabs } from './tabs';

chrome.runtime.onInstalled.addListener(() => sortTabs());
