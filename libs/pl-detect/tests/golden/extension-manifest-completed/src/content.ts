document.documentElement.dataset.lark = 'on';
