<?php
define('DB_NAME', 'lark');
define('DB_PASSWORD', 'made-up-for-the-fuzzer');
