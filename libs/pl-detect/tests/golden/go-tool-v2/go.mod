module example.com/a/tool/v2

go 1.22
