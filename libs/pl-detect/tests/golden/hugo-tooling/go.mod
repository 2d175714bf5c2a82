module github.com/example/field-notes

go 1.21

require github.com/example/theme-notes v0.2.0 // indirect
