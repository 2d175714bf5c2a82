include Makefile
-include $(wildcard *.mk)
APP := build/$(NAME).app

app: $(APP)
$(APP): | out
	@#nothing
	mkdir -p $@/Contents/MacOS \
	  && cp lark $@/Contents/MacOS/
%.app: %
	$(MAKE) bundle
