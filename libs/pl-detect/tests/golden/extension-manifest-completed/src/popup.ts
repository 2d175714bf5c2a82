document.title = 'Lark Tabs';
