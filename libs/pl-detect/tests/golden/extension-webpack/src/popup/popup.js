import browser from 'webextension-polyfill';

browser.storage.local.get('aside').then(({ aside }) => console.log(aside.length));
